/* Eight file-scope long integers, one to a line, all starting at zero. */
long one;
long two;
long three;
long four;
long five;
long six;
long seven;
long eight;
