# Syntax corners: indentation, keys, identifiers, white space.
id_with-digits_2 = Identifiers may hold digits, "_" and "-"
spaced-key = { $n ->
    [   one   ] spaced one
   *[ other ] spaced other
}
key-forms = { $n ->
    [-1] minus one
    [01] zero-one
    [2.0] two point zero
   *[other] other
}
number-selector-string-key = { $s ->
    [1] the number key
   *[other] a text never equals a number key
}
star-line = Text
    *stars end the pattern
after-star = After the star line
bracket-line = Text
    [not a variant]
after-bracket = After the bracket line
attributes-spaced = Value

    .first = First attribute
        continued
    .second   =   Second
    .first = First again replaces
attribute-refs = { attributes-spaced.first } / { attributes-spaced.second }
upper-escape = { "\u00C9\u00e9" }
text-then-placeable-lines = Line one
    { $a }
  two spaces
no-space-around-equals=Tight
   spaced-id-line = not an entry: indented
arrow-spacing = { $a->
[x]X
*[y]Y}
empty-string = [{ "" }]
only-placeable = { $a }
comment-between = Before
# a comment line
comment-after = After the comment
call-args = { -t(a: 1, b: "two" c: 3) }
-t = { $a }-{ $b }-{ $c }-{ $d }
term-positional = { -t($a) }
placeable-block =
    {
        $a
    }
    text
tab-indent =
	Tabbed
    spaced
nbsp-indent =
   nbsp then spaces
var-attr = { $a.b }
msg-call = { lower(1) }
