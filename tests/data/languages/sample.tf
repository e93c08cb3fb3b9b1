terraform {
  required_version = ">= 1.5"
}

variable "region" {
  type    = string
  default = "eu-west-1"
}

resource "aws_s3_bucket" "assets" {
  bucket = "shop-assets"
  tags = {
    team = "web"
  }
}

output "bucket" {
  value = aws_s3_bucket.assets.id
}
