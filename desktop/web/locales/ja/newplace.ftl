### New-place banner on the picture: a background the filter has not seen yet.
### $what: the run words of the recording (see shots.ftl).

newplace-unseen = フィルターはまだこの背景を見ていません
newplace-record-here = ここで録画
newplace-record = ここで録画（{ $what }）
newplace-not-now = 今はしない
