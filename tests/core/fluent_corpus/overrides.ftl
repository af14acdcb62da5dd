dup = from another resource
-term = another term
plain = Override attempt
fresh = Fresh message
