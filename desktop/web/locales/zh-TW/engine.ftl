### Main window, new look: the name proposed for a new look.
### $n: the number in the name.

engine-look-n = 造型 { $n }
