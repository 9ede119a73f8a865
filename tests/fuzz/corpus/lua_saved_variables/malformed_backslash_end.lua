t = {
["a"] = "abc\
}
