### New-place banner on the picture: a background the filter has not seen yet.
### $what: the run words of the recording (see shots.ftl).

newplace-unseen = 필터가 아직 이 배경을 본 적이 없습니다
newplace-record-here = 여기서 녹화
newplace-record = 여기서 녹화({ $what })
newplace-not-now = 나중에
