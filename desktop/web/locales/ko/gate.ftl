### Sign-in gate: the e-mail and code steps and the three greeting cards beside them.
### $email: the address the code was sent to.

gate-email = 로그인 코드를 받을 이메일 입력
gate-code = 코드
gate-sent = Vesmor가 { $email }(으)로 코드를 보냈습니다.
gate-sent-new = Vesmor가 새 코드를 보냈습니다.
gate-other-email = 다른 이메일 사용
gate-new-code = 새 코드 보내기
gate-bad-email = 올바른 이메일이 아닌 것 같습니다.
gate-failed = 지금은 로그인할 수 없습니다. 1분 후에 다시 시도하세요.
gate-look-title = 원하는 모습으로
gate-look-line = 더 밝은 피부, 작은 얼굴, 큰 눈. 원하는 것을 말하기만 하세요.
gate-voice-title = 원하는 목소리로
gate-voice-line = 더 낮게, 부드럽게, 여성스럽게. 말하는 그대로 실시간으로.
gate-eyes-title = 시선 맞추기
gate-eyes-line = 메모를 읽어도 카메라를 보는 것처럼 보입니다.
gate-softer = 더 부드럽게
