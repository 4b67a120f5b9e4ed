/* The empty program: it starts and exits with status 0, and does nothing else.
   Built and linked as cond is, it is what the C library's start and exit cost
   alone, against which the start-up of the static musl build and the script
   loops are measured. */

int main(void) {
    return 0;
}
