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
// the display: a dark, warm-black face set back behind a glass pane
object { OutlineSlab(16, 60)
  texture { pigment { gradient y color_map { [0 rgb <0.050, 0.030, 0.022>] [1 rgb <0.022, 0.015, 0.013>] } scale 70 translate -y*87 }
            finish { ambient 0.25 diffuse 0.35 specular 0.1 roughness 0.05 } } }
// the glass: faint reflections and a soft diagonal sheen from the studio window
object { OutlineSlab(-9, -8)
  texture {
    pigment { rgbf <0.96, 0.96, 1.0, 0.97> }
    finish { ambient 0 diffuse 0 specular 0.6 roughness 0.002 reflection { 0.008, 0.25 fresnel } }
  }
  texture {
    pigment { gradient <1, 0.42, 0> color_map {
      [0.00 rgbt 1] [0.30 rgbt 1] [0.36 rgbt <1, 1, 1, 0.975>] [0.52 rgbt <1, 1, 1, 0.982>] [0.58 rgbt 1] [1.00 rgbt 1] }
      scale 640 translate x*420 }
    finish { ambient 0 diffuse 0 emission 0.5 }
  }
  interior { ior 1.5 }
}
