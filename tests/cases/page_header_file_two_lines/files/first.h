/* Three lines of plain text rather than C declarations, the last one the longest. */
Old header one
Old header two
Old header three and more
