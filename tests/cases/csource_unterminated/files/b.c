u()
{
	w(9); s = "never closed
	}
