/* Three unbroken words, each on its own line, of two, nine and five letters. */
ok
abcdefghi
never
