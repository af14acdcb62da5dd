onboard-say-good = Good.
onboard-thanks = That's it. Thank you.
