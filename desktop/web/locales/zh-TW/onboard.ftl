onboard-say-good = 很好。
onboard-thanks = 完成了，謝謝你。
