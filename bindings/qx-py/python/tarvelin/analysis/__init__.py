"""Analysis steps the run pipeline hands to Python."""
