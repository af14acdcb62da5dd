### Saving clips: the Settings clips row, the saving-off line under the picture, the places list with
### its delete question, the head cells of a fill run, and the clips sending rows.
### $time: a clock time. $date: a date. $m: minutes. $n: a number of clips.

save-words = 클립을 저장해 필터 개선하기
save-note = 통화와 Vesmor에서 소리와 함께 저장되는 짧은 클립입니다. 필터를 만들고 개선하는 데 쓰입니다.
clips-title = 내 클립
clips-ready = 이곳에서 필요한 만큼 모두 모였습니다.
clips-cell-front = 카메라를 향한 모습
clips-cell-left = 왼쪽으로 돌린 모습
clips-cell-right = 오른쪽으로 돌린 모습
clips-cell-up = 위를 보는 모습
clips-cell-down = 아래를 보는 모습
clips-cell-hands = 얼굴 가까이 손이 있는 모습
clips-record = 녹화
clips-places = 장소
saving-off-note = 클립 저장이 꺼져 있어 Vesmor가 필터를 만들 수 없습니다.
saving-off-link = 켜기
saving-off-close = 닫기
saving-off-mic = 이 컴퓨터에서 Vesmor의 마이크 사용을 허용하지 않아 클립이 저장되지 않으며, Vesmor가 필터를 만들 수 없습니다.
saving-off-mic-link = 개인정보 보호 설정 열기
clips-delete-place = 이 장소의 클립 삭제
clips-delete = 삭제
clips-cancel = 취소
clips-send-call = 통화
clips-send-app = Vesmor에서
clips-send-today = 오늘 { $time }
clips-send-yesterday = 어제 { $time }
clips-send-on = { $date } { $time }
clips-send-short = 너무 짧아서 쓸 수 없음
clips-send-min = { $m }분
clips-send-choosing = 가장 선명한 순간을 고르는 중…
clips-send-clips = 클립 { $n }개
clips-send-waiting = 보내기 대기 중
clips-needed = Vesmor에 아직 클립이 더 필요합니다.
clips-almost = 거의 다 됐어요
clips-sending = 클립을 보내는 중…
clips-banner-sub = 통화 클립이 있으면 필터가 더 좋아집니다.
clips-turn-on = 클립 저장 켜기
clips-allow-mic = 마이크 허용
