### New-place banner on the picture: a background the filter has not seen yet.
### $what: the run words of the recording (see shots.ftl).

newplace-unseen = Your filter hasn’t seen this background yet
newplace-record-here = Record here
newplace-record = Record here ({ $what })
newplace-not-now = Not now
