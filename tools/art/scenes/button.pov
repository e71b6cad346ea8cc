// A push button of the top rail in its chrome bezel, 165 x 168; the cap's centre (82, 83.5), the
// visible disc 157 across (1 unit = 44/157 stage px).
#declare U = 157/44;
#include "common.inc"
OrthoCamera(165, 168)
StudioLights(82, 83.5)
union {
  difference {
    intersection { sphere { <0, 0, 60>, 90 } cylinder { <0, 0, 40>, <0, 0, -40>, 78.5 } }
    cylinder { <0, 0, 40>, <0, 0, -60>, 60 }
    texture { T_Chrome }
  }
  // cream cap, softly domed
  intersection {
    sphere { <0, 0, 120>, 150 }
    cylinder { <0, 0, 40>, <0, 0, -60>, 58.5 }
    texture { pigment { rgb <0.84, 0.72, 0.52> } finish { ambient 0.04 diffuse 0.75 specular 0.5 roughness 0.01 reflection { 0.02, 0.1 fresnel } } }
  }
  torus { 58.2, 3 rotate x*90 translate -z*28 texture { T_Chrome } }
  translate P(82, 83.5, 0)
}
