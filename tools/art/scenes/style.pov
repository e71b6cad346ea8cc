// The Style selector (a black chicken-head knob) photographed at one of its five detents, Detent
// 0..4. Canvas, centre of the fitted base circle, its diameter and the angle of the slit (fin,
// degrees clockwise from up) per detent:
//   0: 552 x 562, (275.0, 280.5), 491.4, -43.2      1: 552 x 670, (274.4, 343.8), 495.0, -20.7
//   2: 538 x 718, (267.6, 371.6), 483.4,   0.5      3: 546 x 670, (271.3, 343.8), 490.4,  20.6
//   4: 552 x 546, (275.4, 272.1), 492.2,  47.5
// 1 unit = 112/diameter stage px: the page shows the base circle 112 stage px across.
#ifndef (Detent) #declare Detent = 2; #end
#declare T = array[5][6] {
  {552, 562, 275.0, 280.5, 491.4, -43.2},
  {552, 670, 274.4, 343.8, 495.0, -20.7},
  {538, 718, 267.6, 371.6, 483.4, 0.5},
  {546, 670, 271.3, 343.8, 490.4, 20.6},
  {552, 546, 275.4, 272.1, 492.2, 47.5}
}
#declare CW = T[Detent][0]; #declare CH = T[Detent][1];
#declare CX = T[Detent][2]; #declare CY = T[Detent][3];
#declare D = T[Detent][4]; #declare Fin = T[Detent][5];
#declare U = D/112;
#include "common.inc"
OrthoCamera(CW, CH)
StudioLights(CX, CY)

// Modelled for a 491.4 base circle and scaled to this detent's own measure; the tip points up
// before the selector is turned to its fin angle.
#declare K = D/491.4;
#declare RB = 245.7;
// outline of the fin: a rounded tip up at y -336 widening to a round tail of radius 104 at y 216
OLReset()
#declare NF = 48;
#for (I, 0, NF)
  #declare Yf = -336 + 552*I/NF;
  #declare Wf = 14 + 90*pow(I/NF, 1.15);
  OLAdd(Wf, Yf)
#end
OLArc(0, 216, 104, 0, 180, 36)
#for (I, NF, 0, -1)
  #declare Yf = -336 + 552*I/NF;
  #declare Wf = 14 + 90*pow(I/NF, 1.15);
  OLAdd(-Wf, Yf)
#end
OLArc(0, -336, 14, 180, 360, 10)
#declare FinTop = -190;
union {
  union {
    cylinder { <0, 0, 0>, <0, 0, -46>, RB - 18 }
    cylinder { <0, 0, 0>, <0, 0, -28>, RB }
    torus { RB - 18, 18 rotate x*90 translate -z*28 }
    difference {
      intersection {
        OutlineSlab(FinTop - 2, -40)
        // the fin's back is a rounded ridge, so it catches the light along its crest
        cylinder { <0, -500, FinTop + 210>, <0, 500, FinTop + 210>, 210 }
      }
      box { <-8, 40, FinTop - 5>, <8, 312, FinTop + 9> }
    }
    texture { T_Bakelite }
  }
  box { <-8.1, 40, FinTop + 5>, <8.1, 312, FinTop + 9>
        texture { pigment { rgb <0.86, 0.76, 0.56> } finish { ambient 0.05 diffuse 0.8 specular 0.15 roughness 0.03 } } }
  scale K
  rotate z*(-Fin)
  translate P(CX, CY, 0)
}
