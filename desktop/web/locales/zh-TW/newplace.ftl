### New-place banner on the picture: a background the filter has not seen yet.
### $what: the run words of the recording (see shots.ftl).

newplace-unseen = 你的濾鏡還沒看過這個背景
newplace-record-here = 在這裡錄影
newplace-record = 在這裡錄影（{ $what }）
newplace-not-now = 以後再說
