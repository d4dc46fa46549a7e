// Whose an empty document is (site_bar.cpp): its maker's origin, asked in the program's own
// world, where the page cannot answer for itself.
self.origin
