onboard-say-good = いいですね。
onboard-thanks = 以上です。ありがとうございました。
