// The unit's body seen from the front: the 1536 x 1024 design stage itself (1 unit = 1 stage px).
// Measures that the page relies on:
//   body axis 765.5 (case outline, header arch, feet); knob row and grille bolt line on x 767;
//   main-row wells at x 767 + k*233.5 (k = -2..2), y 588.5, black face radius 93;
//   plaques are laid on the cream panel at y 450; the power button sits in the grille at (767, 774);
//   the MORE plate at (767, 878) in its pocket on the skirt; the feet end at y 934, 14 px over the drawer's front;
//   the case hides the tucked drawer (x 173..1361, y 455..890); the art's topmost point is y 46.
#declare U = 1;
#include "common.inc"
OrthoCamera(1536, 1024)
StudioLights(766, 500)

#declare AX = 765.5;
#declare KX = 767;

// ---------------------------------------------------------------- case
#declare CaseL = 62; #declare CaseR = 1469; #declare CaseB = 915;
#declare ArchR = pow(AX - CaseL, 2)/(2*58);
#macro TopY(X) (46 + pow((X) - AX, 2)/(2*ArchR)) #end
#macro CaseOutline(In)
  OLReset()
  #local L = CaseL + In; #local R = CaseR - In; #local B = CaseB - In;
  #local RC = 64 - In; #local RB = 26 - In;
  OLArc(L + RC, TopY(L + RC) + RC + In, RC, 180, 262, 14)
  #for (I, 1, 59)
    #local X = L + RC + (R - L - 2*RC)*I/60;
    OLAdd(X, TopY(X) + In)
  #end
  OLArc(R - RC, TopY(R - RC) + RC + In, RC, 278, 360, 14)
  OLArc(R - RB, B - RB, RB, 0, 90, 8)
  OLArc(L + RB, B - RB, RB, 90, 180, 8)
#end

CaseOutline(0)
difference {
  OutlineSlab(0, 400)
  // cut-outs for the cream panel and the grille
  #declare Dummy = 0;
  OLRoundRect(118, 330, 1413, 702, 34) OutlineSlab(-1, 60)
  OLRoundRect(232, 712, 1302, 838, 26) OutlineSlab(-1, 60)
  texture { T_Red }
}
// rounded case edge: a chrome bead just inside the outline
CaseOutline(5)
object { OutlineBead(-1.5, 4.2) texture { T_Chrome } }

// ---------------------------------------------------------------- header arch (brand plaque)
#declare ArL = AX - 220; #declare ArR = AX + 220; #declare ArB = 208; #declare ArS = 158;
#macro ArchOutline(In)
  OLReset()
  // sides and bottom corners
  OLArc(ArL + 14, ArB - 14, 14 - In, 90, 180, 6)
  #for (I, 0, 48)
    #local A = radians(180 + 180*I/48);
    OLAdd(AX + (220 - In)*cos(A), ArS + (ArS - 100 - In)*sin(A))
  #end
  OLArc(ArR - 14, ArB - 14, 14 - In, 0, 90, 6)
#end
ArchOutline(0)
object { OutlineSlab(-7, 2) texture { T_BlackEnamel } }
ArchOutline(-2)
object { OutlineBead(-5, 4.2) texture { T_Chrome } }
// the two cream rules that flank the wordmark
#declare T_Print = texture { pigment { rgb <0.90, 0.80, 0.60> } finish { ambient 0.05 diffuse 0.8 specular 0.2 roughness 0.02 } }
box { P(566, 166, -7.6), P(621, 168.6, -6.9) texture { T_Print } }
box { P(910, 166, -7.6), P(965, 168.6, -6.9) texture { T_Print } }
box { P(578, 172, -7.6), P(621, 173.2, -6.9) texture { T_Print } }
box { P(910, 172, -7.6), P(953, 173.2, -6.9) texture { T_Print } }

// chrome speed lines either side of the arch
#for (I, 0, 2)
  #declare Y = 140 + I*19;
  #declare XL = 150 + I*24;
  #declare XR = AX - 246;
  object { Rod(XL, Y, XR, Y, -1, 4.3) texture { T_Chrome } }
  object { Rod(2*AX - XL, Y, 2*AX - XR, Y, -1, 4.3) texture { T_Chrome } }
#end

// belt moulding across the case
object { Rod(96, 270, 2*AX - 96, 270, -1, 5) texture { T_Chrome } }

// ---------------------------------------------------------------- cream panel
OLRoundRect(118, 330, 1413, 702, 34)
difference {
  OutlineSlab(6, 60)
  #for (K, -2, 2)
    cylinder { P(KX + K*233.5, 588.5, 0), P(KX + K*233.5, 588.5, 14), 101 }
  #end
  texture { T_Cream }
}
object { OutlineBead(0.5, 5) texture { T_Chrome } }
Screw(148, 360, 7.5, 30) Screw(1383, 360, 7.5, -20)
Screw(148, 672, 7.5, 75) Screw(1383, 672, 7.5, 10)

// ---------------------------------------------------------------- main-row wells
#for (K, -2, 2)
  #declare WX = KX + K*233.5;
  union {
    cylinder { <0, 0, 13>, <0, 0, 40>, 93.5 texture { T_Bakelite } }
    difference {
      cone { <0, 0, 5.9>, 101, <0, 0, 13.5>, 93 }
      cylinder { <0, 0, -1>, <0, 0, 14>, 92.8 }
      texture { T_Satin }
    }
    torus { 98.5, 2.6 rotate x*90 translate z*5.2 texture { T_Chrome } }
    translate P(WX, 588.5, 0)
  }
#end

// ---------------------------------------------------------------- grille and power-button seat
OLRoundRect(232, 712, 1302, 838, 26)
object { OutlineBead(-0.5, 5) texture { T_Chrome } }
box { P(200, 700, 16), P(1340, 850, 40) texture { pigment { rgb 0.012 } finish { ambient 0.02 diffuse 0.6 } } }
#for (I, 0, 10)
  #declare Y = 720.5 + I*10.5;
  object { Rod(244, Y, 1290, Y, 7, 3.1) texture { T_Chrome } }
#end
// seat of the power button: a black oval collar
union {
  cylinder { <0, 0, -1>, <0, 0, 14>, 1 scale <82, 54, 1> }
  texture { T_BlackEnamel }
  translate P(KX, 774, 0)
}
// bolts on the grille's frame, on the knob row's axis and at the ends
#macro Bolt(X, Y)
  union {
    intersection { sphere { <0, 0, 5>, 9 } cylinder { <0, 0, 1>, <0, 0, -8>, 7.2 } }
    texture { T_Chrome }
    translate P(X, Y, 0)
  }
#end
Bolt(KX, 712) Bolt(KX, 838) Bolt(250, 775) Bolt(2*KX - 250, 775)

// ---------------------------------------------------------------- pull-plate pocket
// The MORE button's chrome plate rests in a dark pocket on the skirt, on the knob row's axis, like
// the power button in its seat. Its rim also makes the skirt read symmetric about the knob row, as
// the grille above it does.
OLRoundRect(KX - 160, 852, KX + 160, 904, 26)
object { OutlineSlab(-1, 14) texture { T_BlackEnamel } }
object { OutlineBead(-0.5, 4.2) texture { T_Chrome } }

// ---------------------------------------------------------------- feet
#macro Foot(X)
  union {
    superellipsoid { <0.3, 0.3> scale <48, 14, 40> translate P(X, 921, 60) texture { T_Rubber } }
    cylinder { P(X - 50, 909, 30), P(X + 50, 909, 30), 4 texture { T_Chrome } }
  }
#end
Foot(AX - 560) Foot(AX + 560)
