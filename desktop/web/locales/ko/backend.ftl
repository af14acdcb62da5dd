app-look-new = 룩 { $n }
app-look-default = 기본값
app-link-refused = Vesmor에서 열 수 없는 링크입니다.
chat-more-minutes =
    { $m ->
       *[other] 약 { $m }분 더 하면 됩니다.
    }
cloud-job-no-face = 녹화에서 얼굴이 충분히 선명하게 보이지 않았습니다. 카메라를 바라보고 이마가 보이게 한 뒤 밝은 곳에서 다시 녹화하세요.
cloud-job-no-uploads = 녹화를 받지 못했습니다. 다시 녹화하세요.
cloud-job-incomplete = 녹화의 나머지 부분을 받지 못했습니다. 다시 녹화하세요.
cloud-job-no-gpu = 지금은 Vesmor가 바쁩니다. 잠시 후 다시 시도하세요.
cloud-job-deleted = 녹화가 삭제되어 중지했습니다.
cloud-job-cancelled = 중지했습니다.
cloud-job-budget = 예상보다 오래 걸려 중지했습니다. 원인을 살펴보겠습니다.
cloud-job-internal = 저희 쪽에서 문제가 생겼습니다. 다시 시도하세요.
cloud-job-off-target = 선택한 사진처럼 룩이 나오지 않아 켜지 않았습니다. 다시 시도하거나 다른 사진을 고르세요.
cloud-job-few-windows = 이 룩을 만들려면 카메라에 나온 클립이 더 필요해 아무것도 만들지 않았습니다. 몇 분 더 녹화한 뒤 다시 시도하세요.
cloud-job-off = 지금은 Vesmor가 새 룩을 만들 수 없어 아무것도 만들지 않았습니다. 나중에 다시 시도하세요.
cloud-under-18 = Vesmor는 만 18세 이상을 위한 서비스입니다.
cloud-not-a-date = 올바른 날짜가 아닌 것 같습니다.
cloud-job-too-short = 녹화가 너무 짧았습니다. 카메라에 나온 모습을 최소 { $seconds }초 이상 녹화하세요.
