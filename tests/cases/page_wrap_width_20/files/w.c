/* Both lines pass 20 characters: the first has 24 with blanks to break at, the second 25 letters
   without one. */
aaaa bbbb cccc dddd eeee
abcdefghijklmnopqrstuvwxy
