### Settings panel: account, general settings, appearance, colour themes with their editor, and clips.
### $minutes: length of the full guided recording. $bins: names of coverage bins (shots.ftl) joined as a list.
### $n: the number of an own colour theme (1 gives the name without a number). $name: a colour theme's name.

settings-title = Settings
back = Back
settings-close = Close
theme-light = Light
theme-dark = Dark
theme-system = System
sign-out = Sign out
general = General
launch-at-login = Launch at login
early-updates = Early updates
early-updates-note = New versions before everyone else.
appearance = Appearance
clips = Clips
clips-deleted = Deleted your clips
clips-delete-failed = Couldn't delete your clips. Try again in a minute.
clips-deleted-after-sign-in = Deleted your clips on this computer. The cloud's copies go when you next sign in.
clips-deleted-later = Deleted your clips on this computer. The cloud's copies go as soon as Vesmor can reach it.
delete-clips = Delete my clips
hold-to-delete = Hold to delete
delete-clips-note = Everything saved of you, here and in the cloud.
fill-in = Fill in what Vesmor hasn't seen
record = Record
gaps-fresh =
    { $minutes ->
        [one] About { $minutes } minute, following a voice.
       *[other] About { $minutes } minutes, following a voice.
    }
gaps-thin = It has seen little of { $bins }.
gaps-enough = It has seen enough of you for now.
gaps-failed = Vesmor couldn't check just now.
color-theme = Color theme
palette-strawberry = Strawberry milk
palette-sunset = Sunset
palette-butter = Butter
palette-matcha = Matcha
palette-lagoon = Lagoon
palette-lavender = Lavender
palette-midnight = Midnight
palette-mine =
    { $n ->
        [1] My theme
       *[other] My theme { $n }
    }
palette-new = New theme
palette-edit = Edit { $name }
palette-name = Name
palette-accent = Accent
palette-from = Gradient start
palette-to = Gradient end
palette-save = Save
palette-cancel = Cancel
palette-delete = Delete
delete-place-clips = Delete clips from one place
