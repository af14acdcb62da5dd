### Chat pane (the Describe tab): the conversation with the coach, the picture rounds and their
### keep buttons, the reference photos with their spoken countdown, the action area under a round
### (create filter, what is still needed, the approval sheet) and the copy menu of a made filter.
### $n: a number (countdown second, variation number). $name: a variation's or a look's name.
### $names: variation names joined as a list. $time: duration words (see making.ftl).
### $takes: the text of chat-takes. $minutes: minutes of recording still needed. $run: the run words
### of a recording (see shots.ftl).

chat-field-label = 원하는 모습이나 목소리를 말해 주세요
chat-send = 보내기
chat-your-pictures = 내 사진
chat-messages = 코치와의 대화
chat-thinking = 생각하는 중…
chat-try-again = 다시 시도
chat-look-at-camera = 카메라를 보세요
chat-turn-left = 이제 고개를 왼쪽으로 돌리세요
chat-turn-right = 이번에는 오른쪽으로
chat-count = { $n }초 후에 촬영합니다…
chat-retake = 다시 찍기
chat-use-photo = 이 사진 사용
chat-three-pics = 지금 사진을 세 장 찍겠습니다.
chat-proceed = 진행
chat-not-now = 나중에
chat-making-variations = 변형 두 가지를 만드는 중…
chat-keep-to-go-on = 남길 룩을 고르세요
chat-say-this-one = 이 모습에서 무엇을 바꾸고 싶나요?
chat-say-change = 다른 변경 사항을 말해 주세요
chat-say-look = 원하는 모습을 말해 주세요
chat-as-you-are = 지금 모습
chat-variation = 변형 { $n }
chat-choose-keep-label = 남길 사진을 고르세요
chat-kept = 남김
chat-discarded-badge = 버림
chat-go-back = 이 모습으로 돌아가기
chat-some-missing = 일부 사진이 도착하지 않았습니다.
chat-keep = 남기기
chat-keep-one = { $name } 남기기
chat-discard-both = 두 변형 모두 버리기
chat-discard-one = { $name } 버리기
chat-start-again = 지금 모습에서 다시 시작합니다.
chat-go-back-to = { $name }(으)로 돌아갑니다.
chat-will-discard = { $name }은(는) 버려집니다.
chat-go-on-this = 이 모습으로 계속하기
chat-both-discarded = 두 변형을 모두 버렸습니다.
chat-some-discarded = { $names }을(를) 버렸습니다.
chat-one-kept = ‘{ $name }’을(를) 남겼습니다.
chat-went-back = { $name }(으)로 돌아갔습니다.
chat-undo = 실행 취소
chat-create-filter = 필터 만들기
chat-takes = { $time } 걸립니다
chat-about-hour = 약 1시간
chat-takes-after = 카메라에 비친 모습을 { $minutes }분 더 찍은 뒤 { $takes }.
chat-takes-end = { $takes }. 완성되면 자동으로 켜집니다.
chat-another-making = 다른 룩을 만드는 중입니다. 그 작업이 끝나면 이 룩을 시작합니다.
chat-see-clips = 클립 보기
chat-record-now = 지금 녹화
chat-sending-filter = 클립을 보내는 중입니다. 도착하면 필터를 만들 수 있습니다.
chat-after-recording-filter = 이 녹화가 끝나면 필터를 만들 수 있습니다.
chat-sending-starts = 클립을 보내는 중입니다. 도착하면 만들기를 시작합니다.
chat-needs-title = 이곳에서 조금 더 찍어야 합니다
chat-needs-run = 이 장소에서 짧게 녹화합니다: { $run }.
chat-needs-calls = 먼저 며칠간의 통화나 Vesmor 사용에서 클립이 더 필요합니다.
chat-starts-after-recording = 이 녹화가 끝나면 만들기를 시작합니다.
chat-first-record = 먼저 카메라 앞에서 몇 분 동안 찍습니다. 그다음은 자동으로 만들어집니다.
chat-making-didnt-work = 룩을 만들지 못했습니다.
chat-appr-title = 다른 순간의 내 룩
chat-appr-making = 다른 순간의 룩을 그리는 중…
chat-appr-none-kept = 어색해 보이는 것이 있으면 고쳐 주세요.
chat-appr-another = 다른 순간
chat-redo = 다시 그리기
chat-appr-whats-wrong = 어디가 어색한가요?
chat-appr-whats-wrong-label = 이 순간에서 어색한 부분
chat-spoken-1 = 하나
chat-spoken-2 = 둘
chat-spoken-3 = 셋
chat-attach = 사진 첨부
chat-attach-remove = 사진 제거
chat-picture-alt = 보낸 사진
chat-filter-on = 켜짐
chat-filter-made = 완성됨
chat-use-in-label = 이 필터를 룩에서 사용
chat-use-in-new = 새 룩에서 사용
chat-use-in = { $name }에서 사용
