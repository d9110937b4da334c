/* Eleven letters without a blank, then a line whose only blank follows its eighth letter. */
abcdefghijk
abcdefgh ij
