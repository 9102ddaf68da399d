x 0.5 -0.2
x x 0.1
x x x
