// The knob, seen straight from above on its 400 x 400 square (1 unit = 1 pixel). Three takes:
//   Mode 0: the smooth knob (no knurls) under the studio light   -> the fixed light
//   Mode 1: the smooth knob under an even light from the camera -> what the light is divided by
//   Mode 2: the knurled knob under the even light               -> the material that turns
// The knurl tips reach 0.9866 of the square's side.
#declare U = 400/138;
#include "common.inc"
#ifndef (Mode) #declare Mode = 2; #end

OrthoCamera(400, 400)

#if (Mode = 0)
  StudioLights(200, 200)
#else
  light_source { <200, -200, -30000> color rgb 1.0 shadowless parallel point_at <200, -200, 0> }
#end

#declare RT = 197.3;     // knurl tips
#declare RK = 189;       // knurl roots
#declare RS = (RT + RK)/2;
#declare RTop = 150;
#declare HS = 92;        // skirt height
#declare NK = 60;

#declare KnobPig = pigment { rgb 0.052 }
#declare KnobFin = #if (Mode = 0) finish { F_Bakelite } #else finish { ambient 0.1 diffuse 0.9 specular 0 reflection 0 } #end

#declare Skirt = #if (Mode = 2)
  union {
    cone { <0, 0, 0>, RK, <0, 0, -HS>, RTop - 8 }
    #for (I, 0, NK - 1)
      cone { <RK + 1, 0, 0>, (RT - RK)*0.95, <RTop - 6, 0, -HS>, (RT - RK)*0.6 rotate z*(I*360/NK) }
    #end
  }
#else
  cone { <0, 0, 0>, RS, <0, 0, -HS>, RTop - 5 }
#end

union {
  object { Skirt }
  // rounded shoulder and slightly domed top
  torus { RTop - 14, 14 rotate x*90 translate -z*(HS - 2) }
  intersection {
    sphere { <0, 0, 560>, 560 + HS + 16 }
    cylinder { <0, 0, 0>, <0, 0, -HS - 40>, RTop - 13 }
  }
  cylinder { <0, 0, 0>, <0, 0, -HS>, RTop - 12 }
  // spun aluminium insert in the top
  difference {
    cylinder { <0, 0, 0>, <0, 0, -HS - 14.5>, 96 }
    cylinder { <0, 0, -HS - 13>, <0, 0, -HS - 20>, 84 }
    #declare Dummy = 0;
  }
  cylinder { <0, 0, 0>, <0, 0, -HS - 12.6>, 84
    pigment { rgb 0.30 }
    normal { onion 0.12 scale 1.6 }
    #if (Mode = 0) finish { ambient 0.03 diffuse 0.55 specular 0.5 roughness 0.03 metallic reflection { 0.25 metallic } } #else finish { KnobFin } #end
  }
  pigment { KnobPig }
  #if (Mode = 2)
    normal { onion 0.06 scale 2.5 }
  #end
  finish { KnobFin }
  translate P(200, 200, 0)
}
