# Broken entries between good ones: the good ones still load.
good-before = Before the broken entry
broken = { $x
good-after = After the broken entry
unclosed-string = { "no end }
still-good = Still here
no-default = { $n ->
    [one] one
    [other] other
}
after-no-default = After the variant error
stray text that is no entry
  indented = not an entry either
unbalanced = closing } brace
bad-escape = { "\q" }
lower-function = { number($n) }
empty-value =
good-last = Last
dup = first definition
dup = second definition
