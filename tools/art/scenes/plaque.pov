// A black name plaque: Size 0 large (main row, 173 x 65, face midline centre (86, 27), 171 wide,
// 1 unit = 1 stage px), 1 small (drawer, 150 x 60, (74.5, 25), 148) or 2 wide (drawer Quality,
// 168 x 62, (83.5, 26), 166); the drawer's plaques are photographed at 0.782 stage px per unit.
#ifndef (Size) #declare Size = 0; #end
#switch (Size)
  #case (0) #declare CW = 173; #declare CH = 65; #declare AXp = 86;   #declare AYp = 27; #declare BW = 171; #declare U = 1; #break
  #case (1) #declare CW = 150; #declare CH = 60; #declare AXp = 74.5; #declare AYp = 25; #declare BW = 148; #declare U = 1/0.782; #break
  #case (2) #declare CW = 168; #declare CH = 62; #declare AXp = 83.5; #declare AYp = 26; #declare BW = 166; #declare U = 1/0.782; #break
#end
#include "common.inc"
OrthoCamera(CW, CH)
StudioLights(AXp, AYp)
#declare RM = 420;                 // radius of the face's midline
#declare HT = (CH - 21)/2;         // half the face's height
#declare A = degrees(asin((BW/2 - 2.2)/(RM + HT + 1.5)));
OLBand(AXp, AYp + RM, RM - HT - 4.5, RM + HT + 1.5, A, 0)
object { OutlineSlab(-2.5, 10) texture { T_Chrome } }
object { OutlineBead(-1, 1.8) texture { T_Chrome } }
OLBand(AXp, AYp + RM, RM - HT, RM + HT, A - degrees(2.2/RM), 0)
object { OutlineSlab(-4, 10) texture { T_BlackEnamel } }
