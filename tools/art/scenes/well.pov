// The black knob well of the drawer, 160 x 161, centre (79.5, 79.5), 158 across; the black face
// reaches radius 70 and the satin lip to 79 (1 unit = 0.782 stage px).
#declare U = 1/0.782;
#include "common.inc"
OrthoCamera(160, 161)
StudioLights(79.5, 79.5)
union {
  cylinder { <0, 0, 4>, <0, 0, 30>, 70.5 texture { T_Bakelite } }
  difference {
    cone { <0, 0, -4>, 79, <0, 0, 4.5>, 70 }
    cylinder { <0, 0, -5>, <0, 0, 6>, 69.8 }
    texture { T_Satin }
  }
  torus { 76.5, 2.2 rotate x*90 translate -z*3 texture { T_Chrome } }
  translate P(79.5, 79.5, 0)
}
