// The top rail, 1485 x 113 (1 unit = 0.8 stage px), mirror axis 742.5: a chrome bar with a glass
// display window from (433, 24) to (1052, 87). The push buttons are laid on its face line y 56.
#declare U = 1.25;
#include "common.inc"
OrthoCamera(1485, 113)
StudioLights(742.5, 56)

OLRoundRect(3, 3, 1482, 109, 53)
difference {
  intersection {
    OutlineSlab(-30, 40)
    // the face bulges a little, so the chrome carries the studio's bands
    cylinder { <-10, -56, 150>, <1500, -56, 150>, 178 }
  }
  OLRoundRect(433, 24, 1052, 87, 17.5) OutlineSlab(-40, 60)
  texture { T_Chrome }
}
OLRoundRect(433, 24, 1052, 87, 17.5)
object { OutlineBead(-27, 3.2) texture { T_Satin } }
// the display behind its glass
object { OutlineSlab(-10, 60)
  texture { pigment { rgb <0.020, 0.012, 0.010> } finish { ambient 0 diffuse 0.5 specular 0.7 roughness 0.004 reflection { 0.02, 0.2 fresnel } } } }
