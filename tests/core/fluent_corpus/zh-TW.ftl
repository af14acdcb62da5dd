plural = { $n ->
    [one] 一個檔案 (one)
   *[other] { $n } 個檔案
}
exact = { $n ->
    [0] 沒有檔案
    [1] 剛好一個
   *[other] { $n } 個
}
number = 數字：{ $n }
