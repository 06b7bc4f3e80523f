/** A program of its own module that requires the store's module by name. */
module jex.moduletest {
    requires jex.jext4j;
}
