// Built by no default target: its compile command gives the headers of this tree the flags the
// layering check reads them with, the include folder of the tree's top among them, as the
// application's headers take those of their sources.
