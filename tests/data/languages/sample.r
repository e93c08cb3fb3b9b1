library(stats)

normalize <- function(x) {
  (x - mean(x)) / sd(x)
}

summarise_scores <- function(df) {
  df$z <- normalize(df$score)
  aggregate(z ~ group, data = df, FUN = mean)
}

print(summarise_scores(data.frame(score = 1:4, group = c(1, 1, 2, 2))))
