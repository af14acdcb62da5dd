### Side panel, Makeup tab: the preset chips and their group label.
### No variables.

preset-label = 라이브 룩
preset-original = 원본
preset-good-light = 좋은 조명
preset-soft-glam = 소프트 글램
preset-statement-lip = 포인트 립
preset-fresh-natural = 프레시 & 내추럴
preset-winged-liner = 스모키 아이
preset-evening-glam = 이브닝 글램
preset-balanced = 균형
preset-bright-eyes = 또렷한 눈
preset-sculpted = 입체감
preset-soft-harmony = 소프트
