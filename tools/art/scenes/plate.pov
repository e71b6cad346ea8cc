// The pull plate of the MORE / LESS button, 640 x 152 (shown 250 x 60 stage px): brushed
// aluminium pill with a polished edge, bright enough for the engraved ink lettering.
#declare U = 2.56;
#include "common.inc"
OrthoCamera(640, 152)
StudioLights(320, 76)
OLRoundRect(6, 4, 634, 146, 71)
intersection {
  OutlineSlab(-30, 40)
  cylinder { <-10, -75, 230>, <660, -75, 230>, 258 }
  texture { pigment { rgb <0.62, 0.61, 0.59> }
            normal { bumps 0.25 scale <60, 0.6, 0.6> }
            finish { ambient 0.03 diffuse 0.7 specular 0.45 roughness 0.03 metallic reflection { 0.25 metallic } } }
}
OLRoundRect(9, 7, 631, 143, 68)
object { OutlineBead(-22, 5) texture { T_Chrome } }
