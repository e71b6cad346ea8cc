// The drawer that slides out under the unit, 1519 x 556 (1 unit = 1 drawer px = 0.782 stage px).
// Its front runs from x 16 to 1503 about the axis 759.5 and from y 170 to 548; above the front the
// dark tray box runs back under the unit. The cream panel leaves room for the plaques (midline y 267),
// the wells and switches (y 375) and the MORE plate hanging at y 537.
#declare U = 1/0.782;
#include "common.inc"
OrthoCamera(1519, 556)
StudioLights(759.5, 360)

#declare AX = 759.5;
// tray box behind the front, running back under the unit
box { P(70, 0, 30), P(1449, 190, 300) texture { pigment { rgb <0.016, 0.012, 0.011> } finish { F_Paint } } }
object { Rod(96, 0, 96, 186, 22, 8) texture { T_Chrome } }
object { Rod(2*AX - 96, 0, 2*AX - 96, 186, 22, 8) texture { T_Chrome } }

// front
OLRoundRect(16, 170, 1503, 548, 24)
difference {
  OutlineSlab(0, 26)
  OLRoundRect(44, 194, 1475, 496, 20) OutlineSlab(-1, 40)
  texture { T_Red }
}
OLRoundRect(21, 175, 1498, 543, 19)
object { OutlineBead(-1.5, 4.4) texture { T_Chrome } }
OLRoundRect(44, 194, 1475, 496, 20)
object { OutlineSlab(7, 26) texture { T_Cream } }
object { OutlineBead(0.5, 5.2) texture { T_Chrome } }
Screw(66, 216, 8, 25) Screw(2*AX - 66, 216, 8, -40)
Screw(66, 474, 8, 70) Screw(2*AX - 66, 474, 8, 5)
