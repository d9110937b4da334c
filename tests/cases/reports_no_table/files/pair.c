/* Two functions that each pass their argument to the other; zed calls alpha before its definition,
   which old C takes as returning int. */
int zed(x)
{
    x = alpha(x);
}

int alpha(y)
{
    y = zed(y);
}
