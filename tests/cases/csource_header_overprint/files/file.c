/* An empty static function with an old-style parameter declaration; it returns no value for a
   caller to use. */
static int	count(fp)
FILE *fp;
{
}
