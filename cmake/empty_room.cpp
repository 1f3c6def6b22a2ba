// A room none of whose sources a build needs still makes a library.
