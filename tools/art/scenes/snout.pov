// The power push button in its chrome collar: an ivory oval with two pilot lamps.
//   Lit = 0: lamps dark (bypassed), canvas 1002 x 730, centre (500.5, 363.5), 945 across
//   Lit = 1: lamps lit (processing), canvas 1004 x 730, centre (501.5, 363.5), 943 across
// 1 unit = 140/945 stage px.
#ifndef (Lit) #declare Lit = 1; #end
#declare U = 945/140;
#include "common.inc"
#if (Lit)
  #declare CW = 1004; #declare CX = 501.5; #declare BW = 943;
#else
  #declare CW = 1002; #declare CX = 500.5; #declare BW = 945;
#end
#declare CY = 363.5;
OrthoCamera(CW, 730)
StudioLights(CX, CY)
#declare RX = BW/2; #declare RY = BW/2*0.62;
union {
  // chrome collar
  difference {
    intersection {
      cylinder { <0, 0, 60>, <0, 0, -60>, 1 scale <RX, RY, 1> }
      sphere { <0, 0, 0>, 1 scale <RX*1.05, RY*1.05, 150> translate z*90 }
    }
    cylinder { <0, 0, 100>, <0, 0, -200>, 1 scale <RX - 62, RY - 62, 1> }
    texture { T_Chrome }
  }
  // ivory push button, domed
  intersection {
    cylinder { <0, 0, 60>, <0, 0, -200>, 1 scale <RX - 66, RY - 66, 1> }
    sphere { <0, 0, 0>, 1 scale <RX*0.98, RY*1.0, 150> translate z*0 }
    texture { pigment { rgb <0.80, 0.66, 0.46> } normal { N_Peel } finish { ambient 0.04 diffuse 0.75 specular 0.55 roughness 0.008 reflection { 0.02, 0.12 fresnel } } }
  }
  // the two lamps
  #for (S, -1, 1, 2)
    union {
      torus { 84, 12 rotate x*90 texture { T_Chrome } }
      intersection {
        sphere { <0, 0, 40>, 120 }
        cylinder { <0, 0, 50>, <0, 0, -200>, 84 }
        #if (Lit)
          texture { pigment { rgb <1.0, 0.36, 0.12> } finish { emission <2.2, 0.62, 0.2> diffuse 0.2 specular 0.8 roughness 0.004 } }
        #else
          texture { pigment { rgbf <0.25, 0.04, 0.02, 0.0> } finish { ambient 0.02 diffuse 0.45 specular 0.8 roughness 0.004 reflection { 0.04, 0.2 fresnel } } }
        #end
      }
      translate <S*185, 0, -120>
    }
  #end
  translate P(CX, CY, 0)
}
