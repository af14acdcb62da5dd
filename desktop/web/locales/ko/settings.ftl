### Settings panel: account, general settings, appearance, colour themes with their editor, and clips.
### $minutes: length of the full guided recording. $bins: names of coverage bins (shots.ftl) joined as a list.
### $n: the number of an own colour theme (1 gives the name without a number). $name: a colour theme's name.

settings-title = 설정
back = 뒤로
settings-close = 닫기
theme-light = 라이트
theme-dark = 다크
theme-system = 시스템
sign-out = 로그아웃
general = 일반
launch-at-login = 로그인 시 실행
early-updates = 얼리 업데이트
early-updates-note = 새 버전을 누구보다 먼저 받습니다.
appearance = 화면 모드
clips = 클립
clips-deleted = 클립을 삭제했습니다
clips-delete-failed = 클립을 삭제하지 못했습니다. 1분 후에 다시 시도하세요.
clips-deleted-after-sign-in = 이 컴퓨터의 클립을 삭제했습니다. 클라우드의 사본은 다음에 로그인할 때 삭제됩니다.
clips-deleted-later = 이 컴퓨터의 클립을 삭제했습니다. 클라우드의 사본은 Vesmor가 연결되는 대로 삭제됩니다.
delete-clips = 내 클립 삭제
hold-to-delete = 길게 눌러 삭제
delete-clips-note = 이곳과 클라우드에 저장된 내 모든 것.
fill-in = Vesmor가 아직 보지 못한 모습 채우기
record = 녹화
gaps-fresh = 음성을 따라 약 { $minutes }분.
gaps-thin = { $bins }을(를) 아직 조금밖에 보지 못했습니다.
gaps-enough = 지금은 충분히 보았습니다.
gaps-failed = 지금은 확인하지 못했습니다.
color-theme = 색상 테마
palette-strawberry = 딸기 우유
palette-sunset = 노을
palette-butter = 버터
palette-matcha = 말차
palette-lagoon = 라군
palette-lavender = 라벤더
palette-midnight = 미드나잇
palette-mine =
    { $n ->
        [1] 내 테마
       *[other] 내 테마 { $n }
    }
palette-new = 새 테마
palette-edit = { $name } 편집
palette-name = 이름
palette-accent = 강조 색상
palette-from = 그라데이션 시작
palette-to = 그라데이션 끝
palette-save = 저장
palette-cancel = 취소
palette-delete = 삭제
delete-place-clips = 한 장소의 클립 삭제
