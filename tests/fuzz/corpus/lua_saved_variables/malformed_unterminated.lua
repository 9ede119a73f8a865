t = {
["a"] = "abc
}
