/* Gives seven lines of plain text, only the sixth long, at 25 letters. */
l1
l2
l3
l4
l5
abcdefghijklmnopqrstuvwxy
last
