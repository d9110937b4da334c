main()
{
	f(1); /* open comment u(2)
	u(3); still the comment
	*/ u(4);
	s = "open string w(5)
	w(6)" ; p(7);
}
}
q(x)
{
	w(8);
}
/* never closed
