plural = { $n ->
    [one] 파일 1개 (one)
   *[other] 파일 { $n }개
}
exact = { $n ->
    [0] 파일 없음
    [1] 정확히 1개
   *[other] { $n }개
}
number = 수: { $n }
