/* Three one-word lines of plain text, with no C statement among them. */
one
two
three
