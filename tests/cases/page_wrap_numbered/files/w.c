/* Two declarations, the second indented by a tab, around a line of five four-letter words, 24
   characters long. */
int x;
aaaa bbbb cccc dddd eeee
	int y;
