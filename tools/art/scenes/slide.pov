// The Quality slide switch. Part 0: the chrome frame, 1156 x 434, centre (578, 214), 1098 wide
// (1 unit = 150/1098 stage px); its slot spans 23.2 % to 76.8 % of that width.
// Part 1: the black thumb, 432 x 356, centre (217, 175.5), 378 wide (1 unit = 30/378 stage px).
#ifndef (Part) #declare Part = 0; #end
#if (Part = 0)
  #declare U = 1098/150;
  #include "common.inc"
  OrthoCamera(1156, 434)
  StudioLights(578, 214)
  #declare SL = 578 - 0.268*1098; #declare SR = 578 + 0.268*1098;
  OLRoundRect(29, 34, 1127, 394, 110)
  difference {
    intersection {
      OutlineSlab(-45, 20)
      cylinder { <-10, -214, 420>, <1200, -214, 420>, 470 }
    }
    OLRoundRect(SL, 110, SR, 318, 70) OutlineSlab(-60, 60)
    texture { T_Chrome }
  }
  OLRoundRect(SL, 110, SR, 318, 70)
  object { OutlineSlab(30, 60) texture { pigment { rgb 0.008 } finish { ambient 0 diffuse 0.4 } } }
  object { OutlineBead(-40, 8) texture { T_Chrome } }
  Screw(150, 214, 38, 35) Screw(1006, 214, 38, -25)
#else
  #declare U = 378/30;
  #include "common.inc"
  OrthoCamera(432, 356)
  StudioLights(217, 175.5)
  union {
    intersection {
      superellipsoid { <0.35, 0.35> scale <189, 148, 120> }
      box { <-200, -200, -80>, <200, 200, 0> }
    }
    texture { T_Bakelite }
    translate P(217, 175.5, 0)
  }
  // grip ridges across the thumb's top
  #for (I, -3, 3)
    box { P(217 + I*40 - 7, 60, -83), P(217 + I*40 + 7, 291, -78) texture { pigment { rgb 0.006 } finish { ambient 0 diffuse 0.4 specular 0.2 roughness 0.05 } } }
  #end
#end
