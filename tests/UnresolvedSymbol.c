// A plug-in binary as a broken link leaves it: it calls a function that no library defines, so
// a host would refuse to load it. The plug-in binaries' check must refuse it too.
void ombrelo_nowhere (void);

void ombrelo_calls_nowhere (void)
{
    ombrelo_nowhere();
}
