### Side panel, Makeup tab: the preset chips and their group label.
### No variables.

preset-label = Live looks
preset-original = Original
preset-good-light = Good Light
preset-soft-glam = Soft Glam
preset-statement-lip = Statement Lip
preset-fresh-natural = Fresh & Natural
preset-winged-liner = Smoky Eyes
preset-evening-glam = Evening Glam
preset-balanced = Balanced
preset-bright-eyes = Bright eyes
preset-sculpted = Sculpted
preset-soft-harmony = Soft
