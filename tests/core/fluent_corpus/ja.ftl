plural = { $n ->
    [one] ファイル 1 個 (one)
   *[other] ファイル { $n } 個
}
exact = { $n ->
    [0] ファイルなし
    [1] ちょうど 1 個
    [one] one
   *[other] { $n } 個
}
number = 数: { $n }
brand = ヴェスモア
ref = { brand } へようこそ
