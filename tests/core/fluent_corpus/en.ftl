## Test entries for comparing our formatter with the JavaScript Fluent runtime.
## They are test data only, not texts of the app.

# Plain text
plain = Hello, world!
trailing-spaces = Spaces at the end are dropped   
unicode = Grüße — 日本語 ✓
equals-in-text = a = b, c == d

# Multiline text and indentation
multiline =
    First line,
    second line.
multiline-indented =
    Start
      indented more
        and more
    back
multiline-first-line = Text on the first line
    continues here
      and here.
multiline-blank-lines =
    Paragraph one.


    Paragraph two.
multiline-placeable-start =
    { $name } starts
    the block.
block-placeable-unindented = Text
{ $name }
    after

# Variables
var-string = Hello, { $name }!
var-number = You have { $n } items.
var-two = { $a } and { $b }
var-adjacent = {$a}{$b}{ $a }
missing-var = Value: { $missing }.

# Selectors and plural categories
plural = { $n ->
    [one] One file
   *[other] { $n } files
}
exact = { $n ->
    [0] No files
    [1] Exactly one file
    [one] one-category
   *[other] { $n } files
}
exact-fraction = { $n ->
    [1.5] one and a half
    [-2] minus two
   *[other] other
}
string-select = { $gender ->
    [male] He
    [female] She
   *[other] They
} replied.
default-first = { $n ->
   *[many] default first
    [one] one
}
number-literal-selector = { 1 ->
    [one] literal one
   *[other] literal other
}
number-literal-precision-selector = { 1.0 ->
    [one] one
   *[other] other: 1.0 shows a fraction digit
}
nested-select = { $a ->
    [x] { $b ->
        [y] x and y
       *[other] x only
    }
   *[other] neither
}
missing-selector = { $missing ->
    [a] A
   *[b] default B
}
multiline-variant = { $n ->
    [one]
        One line
        and another
   *[other] Other
}
select-in-text = Before { $n ->
    [one] one
   *[other] many
} after

# Literals
string-literal = { "quoted {braces}" }
escapes = { "a \"quote\", a backslash \\, \u00e9 and \U01F600" }
surrogate-escape = [{ "\ud800" }]
number-literals = { 42 } { -7 } { 1.50 } { 0.0001 } { 007 } { 1.23456 } { -0 } { 1000000 }
braces-text = Open {"{"} and close {"}"}
nested-placeable = { { $name } }
too-many-fraction-digits = { 1.000000000000000000000 }

# Message references and attributes
brand = Vesmor
ref = Welcome to { brand }.
ref-attr = Hint: { login.placeholder }
login = Log in
    .placeholder = Your e-mail
    .title = Log in to { brand }
attr-only =
    .label = Only a label
ref-attr-only = [{ attr-only }]
ref-missing = See { nowhere }.
ref-missing-attr = See { login.nothing }.
ref-chain = { ref } { ref-attr }
cyclic = A { cyclic-b }
cyclic-b = B { cyclic }
self = { self }

# Terms
-term = Vesmor Cloud
    .gender = feminine
    .short = VC
term-ref = Open { -term } ({ -term.short }).
term-attr-selector = { -term.gender ->
    [feminine] Her
   *[other] Its
} settings
-product = { $case ->
    [genitive] Vesmor's
   *[nominative] Vesmor
}
term-args = { -product(case: "genitive") } / { -product } / { -product(case: "other", extra: 3) }
term-missing = { -nothing } and { -term.nothing }
-uses-var = [{ $n }]
term-sees-no-message-args = { -uses-var }
-with-number = { $count }
term-number-arg = { -with-number(count: 1.50) }

# Deep expansion is cut off
lol0 = LOL
lol1 = {lol0} {lol0} {lol0} {lol0} {lol0} {lol0} {lol0} {lol0} {lol0} {lol0}
lol2 = {lol1} {lol1} {lol1} {lol1} {lol1} {lol1} {lol1} {lol1} {lol1} {lol1}
lol3 = {lol2} {lol2} {lol2} {lol2} {lol2} {lol2} {lol2} {lol2} {lol2} {lol2}

# Fallback: present only in English
only-english = Only in English, { $n }
crlf-a = First
    second
crlf-b =
    Block

    with CRLF
