onboard-say-good = 좋아요.
onboard-thanks = 끝났습니다. 감사합니다.
