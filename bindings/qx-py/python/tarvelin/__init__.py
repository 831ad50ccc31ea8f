"""Python helpers of tarvelin, run by the program as child processes."""
