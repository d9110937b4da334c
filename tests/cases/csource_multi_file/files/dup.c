/* Defines init, a name util.c defines too, as a single call of step with 2 and an empty string. */
init()
{
	step(2, "");
}
