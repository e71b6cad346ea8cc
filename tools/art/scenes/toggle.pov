// The bat toggle of the drawer, on a 587 x 820 canvas with its pivot at (293.5, 426) and the
// washer 531 across (1 unit = 66/531 stage px). Part 0: washer, nut and bushing without lever;
// Part 1: the lever up (on); Part 2: the lever down (off). All three share canvas and pivot.
#ifndef (Part) #declare Part = 0; #end
#declare U = 531/66;
#include "common.inc"
OrthoCamera(587, 820)
StudioLights(293.5, 426)
#declare Pivot = P(293.5, 426, 0);
#if (Part = 0)
  union {
    // washer
    cylinder { <0, 0, 0>, <0, 0, -10>, 258 }
    torus { 258, 7.5 rotate x*90 translate -z*4 }
    // hex nut, its edges chamfered
    intersection {
      #for (I, 0, 2) box { <-170, -400, -110>, <170, 400, -14> rotate z*(I*60 + 30) } #end
      cone { <0, 0, -14>, 235, <0, 0, -125>, 150 }
    }
    // threaded bushing
    difference {
      cylinder { <0, 0, -100>, <0, 0, -190>, 108 }
      cylinder { <0, 0, -100>, <0, 0, -200>, 60 }
      #for (I, 0, 5) torus { 108, 4 rotate x*90 translate -z*(122 + I*13) } #end
    }
    texture { T_Chrome }
    translate Pivot
  }
  // the dark bore the lever comes out of
  cylinder { <0, 0, -105>, <0, 0, -170>, 60 texture { pigment { rgb 0.01 } finish { ambient 0 diffuse 0.3 } } translate Pivot }
#else
  // bat lever: a tapered rod tipped toward the camera, ending in a rounded bat
  #declare Dir = (Part = 1 ? 1 : -1);
  #declare L = 380;
  #declare Tilt = 43;
  union {
    cone { <0, 0, 0>, 66, <0, L, 0>, 44 }
    sphere { <0, 0, 0>, 70 }
    // the bat: a flattened olive at the end
    sphere { <0, 0, 0>, 1 scale <92, 128, 80> translate y*(L - 10) }
    texture { T_Chrome }
    rotate x*(-(90 - Tilt)) // lean toward the camera
    scale <1, Dir, 1>
    translate Pivot + <0, 0, -150>
  }
#end
